#include <stdio.h>
extern __thread int libv;
extern int tpw;
int main(void){ printf("%x\n", tpw); return 0; }
