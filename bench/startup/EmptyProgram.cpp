// The floor of the start-up benchmark: a C++ program that does nothing, so that
// the cost of starting any process on the machine is seen beside the others.
int main() { return 0; }
