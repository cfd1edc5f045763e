// Entry point: placeholder until the application shell is built.
int main() { return 0; }
