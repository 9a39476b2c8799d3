#include <cstdio>

int main() {
    std::puts("zevpanel: not built yet");
    return 2;
}
