/*
 * Runs one of the window tests, chosen by name. Each VESKAR_WINDOW_TEST or VESKAR_GUILESS_TEST
 * expansion adds its entry function during static initialisation, and main looks up argv[1] among
 * them. A missing or unknown name prints the list of tests and exits 2.
 */
#include "window_test_main.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace veskar::test {

namespace {

std::map<std::string, WindowTestMain>& Registry()
{
    // A function-local static is built on first use, so registrations from other files' static
    // initialisers never meet an unconstructed map.
    static std::map<std::string, WindowTestMain> tests;
    return tests;
}

}  // namespace

bool RegisterWindowTest(const char* name, WindowTestMain main)
{
    // emplace keeps the first function registered under a name and ignores any later one.
    Registry().emplace(name, main);
    return true;
}

}  // namespace veskar::test

int main(int argc, char** argv)
{
    const auto& tests = veskar::test::Registry();
    const auto found = argc >= 2 ? tests.find(argv[1]) : tests.end();
    if (found == tests.end()) {
        if (argc >= 2)
            std::fprintf(stderr, "%s: no test named %s.\n", argv[0], argv[1]);
        std::fprintf(stderr, "usage: %s TEST [Qt Test options], TEST one of:\n", argv[0]);
        for (const auto& entry : tests)
            std::fprintf(stderr, "  %s\n", entry.first.c_str());
        return 2;
    }
    // The test sees the program's name and then its own options, as a program of its own would.
    std::vector<char*> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    // The count excludes the trailing null pointer, as argv's convention requires.
    return found->second(static_cast<int>(args.size()) - 1, args.data());
}
