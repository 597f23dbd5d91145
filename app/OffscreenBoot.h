// The start-up of the programs that run the engine without a window
// (lumivo-render, soak): services, off-screen OpenGL at a size, movies
// without sound, folder slideshows, effects, shader effects, transitions
// and generators, as the application's start-up makes them.
#pragma once

// False, after a line on standard error naming `program`, when there is no
// off-screen OpenGL.
bool BootOffscreen(const char* program, int width, int height);
