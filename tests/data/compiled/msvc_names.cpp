// Exported C++ declarations of many shapes (members, operators, templates with
// type, value and template arguments, function and member pointers, arrays,
// qualifiers, calling conventions, data), built by clang for the MSVC ABI
// (i686 and x86_64) without a C runtime, for reading their names back
// (tests/engine/undecorate_test.cpp).
#define API __declspec(dllexport)

namespace geometry {
enum class Axis { X, Y };
struct Point {
  int x, y;
};
// Vec carries both a type and an int template argument, so each use of it below (Max, Size, Box)
// puts a nested type-and-value argument list into the exported name.
template <typename T, int N>
struct Vec {
  T v[N];
};
// Every member declared here is given a body further down, so each one has a definition to export.
class API Shape {
 public:
  Shape();
  Shape(const Shape&);
  Shape(Shape&&);
  virtual ~Shape();
  Shape& operator=(const Shape&);
  bool operator==(const Shape&) const;
  int operator[](unsigned) const;
  int operator()(int, double, ...) const;
  operator bool() const;
  Shape* operator->();
  Shape& operator+=(long long);
  Shape& operator<<(const char*);
  // The parameter is written as the type of sizeof, which is size_t without any header: unsigned
  // int on i686 and unsigned long long on x86_64, so this name differs between the two targets.
  void* operator new(decltype(sizeof 0));
  void operator delete(void*);
  void* operator new[](decltype(sizeof 0));
  void operator delete[](void*);
  virtual double Area() const volatile;
  static int count;
  static const wchar_t* name;
  int Move(Point, Axis, const Point&, Point&&) &;
  int Move2(int Point::*, int (Shape::*)(int) const);
  static void __stdcall Callback(void(__cdecl*)(int, char), void*(__fastcall*)(Shape&));
  unsigned char Pixel(signed char, char16_t, char32_t, wchar_t, bool) const;
  long double Big(float, double, long double, unsigned long, unsigned short);
  __int64 Wide(unsigned __int64, decltype(nullptr));
  int Table(int (*)[4], const int (&)[2][3]);
  void Vol(volatile int*, const volatile char*, int* const*, int** volatile);
  int __vectorcall Vector(float, double);
  int __fastcall Fast(int, int);
};
// It returns its second argument, so Max<int>(1, 2) gives 2.
template <typename T>
API T Max(T a, T b) {
  return b;
  (void)a;
}
// Each explicit instantiation marked API yields one exported function per template argument list.
template API int Max<int>(int, int);
template API Vec<float, 3> Max<Vec<float, 3>>(Vec<float, 3>, Vec<float, 3>);
template <typename... Ts>
API int Count(Ts...) {
  return sizeof...(Ts);
}
// The empty pack gives a zero-parameter instance that returns 0, and the next instance returns 3.
template API int Count<>();
template API int Count<int, char, Shape*>(int, char, Shape*);
template <template <typename, int> class C, typename T>
API int Size(const C<T, 2>&) {
  return 2;
}
// Vec fills the template template parameter C, and T = double, so the parameter type is const
// Vec<double, 2>&.
template API int Size<Vec, double>(const Vec<double, 2>&);
template <auto V>
API int Value() {
  return 1;
}
// The four instances pass non-type arguments of type int, int, char and bool through auto, so the
// argument's type as well as its value is part of each name.
template API int Value<5>();
template API int Value<-7>();
template API int Value<'c'>();
template API int Value<true>();
// The template argument is an address, so it returns the first element of the array it is given:
// Address<kTable>() returns 1.
template <const int* P>
API int Address() {
  return *P;
}
API extern const int kTable[3] = {1, 2, 3};
template API int Address<kTable>();
template <typename T>
class API Box {
 public:
  Box();
  ~Box();
  T Get() const;
  template <typename U>
  U As() const {
    return U();
  }
  static Box<T>* instance;
};
template <typename T>
Box<T>::Box() {}
template <typename T>
Box<T>::~Box() {}
template <typename T>
T Box<T>::Get() const {
  return T();
}
template <typename T>
Box<T>* Box<T>::instance = nullptr;
template class API Box<int>;
template class API Box<Box<const char*>>;
template class API Box<Vec<Point, 4>>;
// Instantiating the class does not instantiate its member templates, so As<long> needs its own
// instantiation.
template API long Box<int>::As<long>() const;
namespace inner {
// The inline namespace is part of the exported names even though callers may name these functions
// without it.
inline namespace v2 {
API int Nested(geometry::Shape***, Axis);
// The second parameter is a pointer to a function taking int that returns a pointer to a function
// taking int and returning Point.
API void Function(void (*)(int (*)(Point)), Point (*(*)(int))(int));
}  // namespace v2
}  // namespace inner
}  // namespace geometry
API int g_counter;
API double* g_pointer;
API const char g_text[] = "t";
API void (*g_callback)(int);
API int __cdecl PlainFunction(int);
extern "C++" API void Overload(int);
API void Overload(double);
API void Overload(int*, ...);
// Use names the unnamed union's type through decltype(u), and it takes the nested struct Inner by
// value.
struct API Unnamed {
  union {
    int a;
    float b;
  } u;
  struct Inner {
    int c;
  } in;
  void Use(Inner, decltype(u));
};
namespace geometry {
Shape::Shape() {}
Shape::Shape(const Shape&) {}
Shape::Shape(Shape&&) {}
Shape::~Shape() {}
Shape& Shape::operator=(const Shape&) { return *this; }
bool Shape::operator==(const Shape&) const { return true; }
int Shape::operator[](unsigned) const { return 0; }
int Shape::operator()(int, double, ...) const { return 0; }
Shape::operator bool() const { return true; }
Shape* Shape::operator->() { return this; }
Shape& Shape::operator+=(long long) { return *this; }
Shape& Shape::operator<<(const char*) { return *this; }
// Every call returns the address of the same static byte whatever size is asked; operator new[]
// has its own separate byte.
void* Shape::operator new(decltype(sizeof 0)) {
  static char c;
  return &c;
}
void Shape::operator delete(void*) {}
void* Shape::operator new[](decltype(sizeof 0)) {
  static char c;
  return &c;
}
void Shape::operator delete[](void*) {}
double Shape::Area() const volatile { return 0; }
// These definitions give the static data members storage, so they can be exported as data.
int Shape::count;
const wchar_t* Shape::name;
int Shape::Move(Point, Axis, const Point&, Point&&) & { return 0; }
int Shape::Move2(int Point::*, int (Shape::*)(int) const) { return 0; }
void __stdcall Shape::Callback(void(__cdecl*)(int, char), void*(__fastcall*)(Shape&)) {}
unsigned char Shape::Pixel(signed char, char16_t, char32_t, wchar_t, bool) const { return 0; }
long double Shape::Big(float, double, long double, unsigned long, unsigned short) { return 0; }
__int64 Shape::Wide(unsigned __int64, decltype(nullptr)) { return 0; }
int Shape::Table(int (*)[4], const int (&)[2][3]) { return 0; }
void Shape::Vol(volatile int*, const volatile char*, int* const*, int** volatile) {}
int __vectorcall Shape::Vector(float, double) { return 0; }
int __fastcall Shape::Fast(int, int) { return 0; }
namespace inner {
inline namespace v2 {
int Nested(geometry::Shape***, Axis) { return 0; }
void Function(void (*)(int (*)(Point)), Point (*(*)(int))(int)) {}
}  // namespace v2
}  // namespace inner
}  // namespace geometry
int __cdecl PlainFunction(int) { return 0; }
void Overload(int) {}
void Overload(double) {}
void Overload(int*, ...) {}
void Unnamed::Use(Inner, decltype(u)) {}
// Floating-point code asks for this marker of the C runtime, which is not linked.
extern "C" int _fltused = 0;
