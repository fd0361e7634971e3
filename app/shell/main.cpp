// Placeholder entry point; the headless engine run comes with the simulated server.
#include <cstdio>
int main() {
    std::puts("Quillotone");
    return 0;
}
