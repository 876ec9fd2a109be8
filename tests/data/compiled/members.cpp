// C++ functions whose export names the engine tests read for the bytes each
// one pops. Compiled to an object by i686-w64-mingw32-g++ (Itanium names) and
// by clang for i686-pc-windows-msvc (MSVC names); the first `ret` of each
// function is the truth the reading is held to. By the function's name:
//   ...ByValue...  takes a class by value, whose size no name tells: no answer;
//   ...Rare...     pops one of the counts the name fits, not always the usual one
//                  (a static member, a class result through a hidden pointer);
//   ...Opaque...   may have no answer (MSVC does not tell the size of a
//                  member pointer or an enum in GCC names);
//   anything else  pops exactly the usual reading of its name.
// No standard header: a few std:: templates of its own give the names the
// substitutions of the real library.

namespace std {
template <class T>
struct allocator {};
template <class T>
struct char_traits {};
template <class C, class T = char_traits<C>, class A = allocator<C>>
struct basic_string {
  const C* text;
};
using string = basic_string<char>;
template <class T, class A = allocator<T>>
struct vector {
  T* first;
  int push_back(const T& value);
};
}  // namespace std

template <class T, class A>
int std::vector<T, A>::push_back(const T& value) {
  return first == &value;
}
template struct std::vector<int>;
template struct std::vector<double>;

struct Small {
  int a;
};
struct Big {
  int a, b, c;
};
enum Color { Red, Green };

namespace geometry {
struct Widget {
  int w;
  Widget(int size);
  Widget(const Widget& other, double scale);
  ~Widget();
  virtual int Virtual(int a, int b);
  int NoArgs();
  int OneInt(int a) const;
  int IntDouble(int a, double d);
  long long Wide(long long a, unsigned long long b, int& c, const char* d);
  float Floats(float a, long double b);
  int StdCall(int a, double b) __attribute__((stdcall));
  int FastCall(int a, int b, int c) __attribute__((fastcall));
  int Variadic(int a, ...);
  static int StaticRare(int a, int b);
  Big BigRare(int a);
  Small SmallResult(int a);
  int TakesByValue(Small s);
  int TakesEnumOpaque(Color c);
  int TakesCallback(int (*callback)(int, double), void* context);
  int TakesMemberFnOpaque(int (Widget::*method)(int, int));
  int TakesMemberDataOpaque(int Widget::*field);
  int TakesArray(int (&values)[4], const int (*rows)[3]);
  int TakesRvalue(Widget&& other, Widget* again, const Widget& third);
  int TakesStd(const std::string& a, const std::string& b, std::vector<int>* c, std::vector<int>* d);
  int TakesStdWide(std::vector<double>& a, double b, std::vector<double>* c);
  Widget& operator=(const Widget& other);
  int operator()(int a, int b);
  int operator[](int i) const;
  operator int() const;
  static void* operator new(unsigned size);
  template <class T>
  T Make(int a);
  template <class T>
  T MakeRare(int a);
  template <class T>
  T Pick(T a, T* b, int c);
};

Widget::Widget(int size) : w(size) {}
Widget::Widget(const Widget& other, double scale) : w(static_cast<int>(other.w * scale)) {}
Widget::~Widget() {}
int Widget::Virtual(int a, int b) { return a * b + w; }
int Widget::NoArgs() { return w; }
int Widget::OneInt(int a) const { return a + w; }
int Widget::IntDouble(int a, double d) { return a + static_cast<int>(d); }
long long Widget::Wide(long long a, unsigned long long b, int& c, const char* d) {
  return a + static_cast<long long>(b) + c + *d;
}
float Widget::Floats(float a, long double b) { return a + static_cast<float>(b); }
int Widget::StdCall(int a, double b) { return a - static_cast<int>(b); }
int Widget::FastCall(int a, int b, int c) { return a + b * c; }
int Widget::Variadic(int a, ...) { return a; }
int Widget::StaticRare(int a, int b) { return a * b; }
Big Widget::BigRare(int a) { return Big{a, w, a}; }
Small Widget::SmallResult(int a) { return Small{a + w}; }
int Widget::TakesByValue(Small s) { return s.a; }
int Widget::TakesEnumOpaque(Color c) { return c == Green; }
int Widget::TakesCallback(int (*callback)(int, double), void* context) { return callback != nullptr && context; }
int Widget::TakesMemberFnOpaque(int (Widget::*method)(int, int)) { return method != nullptr; }
int Widget::TakesMemberDataOpaque(int Widget::*field) { return this->*field; }
int Widget::TakesArray(int (&values)[4], const int (*rows)[3]) { return values[1] + rows[0][2]; }
int Widget::TakesRvalue(Widget&& other, Widget* again, const Widget& third) { return other.w + again->w + third.w; }
int Widget::TakesStd(const std::string& a, const std::string& b, std::vector<int>* c, std::vector<int>* d) {
  return a.text == b.text && c == d;
}
int Widget::TakesStdWide(std::vector<double>& a, double b, std::vector<double>* c) { return a.first == c->first && b; }
Widget& Widget::operator=(const Widget& other) {
  w = other.w;
  return *this;
}
int Widget::operator()(int a, int b) { return a - b + w; }
int Widget::operator[](int i) const { return i * w; }
Widget::operator int() const { return w; }
static char arena[64];
void* Widget::operator new(unsigned size) { return size <= sizeof arena ? arena : nullptr; }
template <class T>
T Widget::Make(int a) {
  return T{a, a, a};
}
template <class T>
T Widget::MakeRare(int a) {
  return T{a};
}
template <class T>
T Widget::Pick(T a, T* b, int c) {
  return c ? a : *b;
}
template Big Widget::Make<Big>(int);
template Small Widget::MakeRare<Small>(int);
template double Widget::Pick<double>(double, double*, int);
template long long Widget::Pick<long long>(long long, long long*, int);

int NamespaceRare(int a, double b) { return a + static_cast<int>(b); }
}  // namespace geometry

template <class T>
struct Box {
  T value;
  T Get(int a) const;
  int Put(T* item, int count);
};
template <class T>
T Box<T>::Get(int a) const {
  return value + a;
}
template <class T>
int Box<T>::Put(T* item, int count) {
  return item != nullptr && count;
}
template struct Box<double>;

int FreeFunction(int a, double b) { return a + static_cast<int>(b); }
Big FreeBig(int a) { return Big{a, a, a}; }
int FreeVariadic(const char* format, ...) { return *format; }
int __attribute__((stdcall)) FreeStdCall(int a, long long b) { return a + static_cast<int>(b); }
int __attribute__((fastcall)) FreeFastCall(int a, int b, int c) { return a * b - c; }
int __attribute__((stdcall)) FreeStdCallFloats(float a, double b, long double c) { return static_cast<int>(a + b + c); }
template <class T>
T FreeTemplate(T a, int b) {
  return a + b;
}
template double FreeTemplate<double>(double, int);
int operator+(const geometry::Widget& a, const geometry::Widget& b) { return a.w + b.w; }
