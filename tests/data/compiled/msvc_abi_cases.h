/* The exports of msvc_abi.dll built from C, as one table: X(convention,
 * body, count of int parameters). The export is named convention + body +
 * count (StdBig3); the test reads the same table, and what it expects of
 * each export follows from the declared convention and count alone. */
#define MSVC_ABI_BODIES(X, CC) \
  X(CC, Sum, 1)                \
  X(CC, Sum, 3)                \
  X(CC, Sum, 5)                \
  X(CC, Big, 1)                \
  X(CC, Big, 3)                \
  X(CC, Big, 5)                \
  X(CC, Mid, 2)                \
  X(CC, Mid, 4)                \
  X(CC, Alloca, 1)             \
  X(CC, Alloca, 3)             \
  X(CC, Alloca, 5)             \
  X(CC, Div, 2)                \
  X(CC, Div, 4)                \
  X(CC, Call, 1)               \
  X(CC, Call, 3)               \
  X(CC, Tail, 1)               \
  X(CC, Tail, 3)               \
  X(CC, NoRet, 2)              \
  X(CC, NoRet, 4)              \
  X(CC, Switch, 2)             \
  X(CC, Switch, 5)             \
  X(CC, Try, 1)                \
  X(CC, Try, 3)                \
  X(CC, Gs, 2)                 \
  X(CC, Gs, 4)                 \
  X(CC, Ptr, 1)                \
  X(CC, Ptr, 3)

#define MSVC_ABI_CASES(X)   \
  MSVC_ABI_BODIES(X, Std)   \
  MSVC_ABI_BODIES(X, Cdecl) \
  MSVC_ABI_BODIES(X, Fast)  \
  MSVC_ABI_BODIES(X, This)
