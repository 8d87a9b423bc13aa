class K {
 void f() {
 /* a */ x /
 /* never closed
