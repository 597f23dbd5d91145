// ISF effects: a GLSL fragment shader ("*.fs") whose leading comment holds a
// JSON description of its inputs, passes and pictures, with an optional
// vertex shader beside it (the same name, ".vs"). Each is read into the
// records of an effect file (a "shader_fx" document whose shaders are GLSL)
// so that it plays like any other shader effect:
// - the first two "float" inputs follow the cell's knobs; the other float,
//   "bool" and "long" inputs are parameters at their defaults; "color" and
//   "point2D" inputs are constants at their defaults; "event" is false;
// - "inputImage" (and any other "image" input) is the cell's picture,
//   "audio" our waveform and "audioFFT" our spectrum (grey, from 0 to 1);
// - PASSES with TARGET become private double-buffered render targets (so a
//   PERSISTENT one keeps its picture), sized by WIDTH/HEIGHT expressions
//   of $WIDTH, $HEIGHT and the inputs; IMPORTED pictures are read beside
//   the file;
// - TIME, TIMEDELTA, FRAMEINDEX, RENDERSIZE, DATE, PASSINDEX,
//   isf_FragNormCoord and IMG_NORM_PIXEL, IMG_PIXEL, IMG_THIS_PIXEL,
//   IMG_THIS_NORM_PIXEL, IMG_SIZE are there.
// Window thread (the readers log).
#pragma once

#include <string>

class ShaderFXEffect;

namespace ISF {

// The "shader_fx" document the ISF text stands for; empty, with the reason
// in `error` ("line N: ..." of the .fs, or of the .vs when it says so), when
// it cannot be read. vs: the vertex shader's text, or null.
std::string ToShaderFX(const std::string& fs, const std::string* vs, const std::string& path,
                       std::string& error);

// Reads an ISF file's text as an effect (pictures and the identifier from
// its path); null after logging "ISF file <path>, line <n>: <reason>" (a
// shader that does not compile logs the compiler's listing too).
ShaderFXEffect* Load(const std::string& fs, const std::string* vs, const std::string& path);

} // namespace ISF
