ENTRY(_start)
x = 1 + 2 * (3 - 4) ? MAX(5, 6) : ALIGN(7, 8);
PROVIDE(y = x);
ASSERT(x, "x");
