// Background work yields to the frame: a worker lowers its own priority so
// that, when the cores are short, the engine's thread and the renderer's
// threads run first, and a late decode repeats one clip's frame instead of
// stalling the whole output.
#pragma once

// Puts the calling thread the given number of niceness steps below the
// program's main thread (whatever the program was started with; at most 19).
// Never raises a thread's priority, so a worker started by a lowered thread
// does not go lower still. Threads it starts afterwards inherit it.
void LowerThreadPriority(int steps);
