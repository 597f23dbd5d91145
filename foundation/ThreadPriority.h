// Background work yields to the frame: a worker lowers its own priority so
// that, when the cores are short, the engine's thread and the renderer's
// threads run first, and a late decode repeats one clip's frame instead of
// stalling the whole output.
#pragma once

// Lowers the calling thread's priority to the given niceness (0 to 19;
// threads it starts afterwards inherit it). Never raises it.
void LowerThreadPriority(int niceness);
