// The program's LED code as the program builds it: must build.
#include "app/led.cpp"
