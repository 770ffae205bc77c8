#pragma once
// The framework's integer truth type, identical to the Windows headers' own
// definitions so that both may be seen in one translation unit.
typedef int BOOL;
typedef unsigned int UINT;
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif
