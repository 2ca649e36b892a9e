#pragma once
// How many threads work that spreads over the processor should start, and background threads that
// give way to the rest of the program.
namespace veskar {

// The number of processors this process may run on (its affinity set: `taskset`, a container's CPU
// limit), at least 1. Falls back to the machine's count where the set cannot be asked.
unsigned UsableCores();

// Puts the calling thread (only it) at the lowest scheduling priority, so that it runs on what the
// program's other threads leave over. Returns whether the system took it.
bool LowerThisThreadsPriority();

}  // namespace veskar
