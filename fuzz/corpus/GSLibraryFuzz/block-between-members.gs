class K {
 void f() { }
 {
 int k;
 }
};
