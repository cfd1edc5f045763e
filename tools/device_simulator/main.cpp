// Placeholder; the device simulator is being built.
int main() { return 0; }
