// A cell: one visual, one effect and the parameters that say how the visual
// is played, masked and blended.
#pragma once

#include <string>

class Effect;
class Path;
class TiXmlElement;
class VisualSource;

enum CellPlayMode : int {
    kPlayOneShot = 0,
    kPlayLoop = 1,
    kPlayPingPong = 2,
};

enum CellBlendingMode : int {
    kBlendCopy = 0,
    kBlendAddition = 1,
    kBlendSubstraction = 2,
    kBlendMultiply = 3,
    kBlendMaximum = 4,
    kBlendMinimum = 5,
};

enum CellMaskingMode : int {
    kMaskNone = 0,
    kMaskLuminance = 1,
    kMaskChrominance = 2,
};

class CellParams {
public:
    int playMode = kPlayLoop;
    int blendingMode = kBlendCopy;
    int maskingMode = kMaskNone;
    float maskCenter = 0.5f;
    float maskWidth = 0.1f;
    float fxParam1 = 0.5f;
    float fxParam2 = 0.5f;
    std::string text = "Lumivo";

    bool operator==(const CellParams& o) const {
        return playMode == o.playMode && blendingMode == o.blendingMode &&
               maskingMode == o.maskingMode && maskCenter == o.maskCenter &&
               maskWidth == o.maskWidth && fxParam1 == o.fxParam1 && fxParam2 == o.fxParam2 &&
               text == o.text;
    }
    bool operator!=(const CellParams& o) const { return !(*this == o); }

    // Display names, translated; "???" for a value out of range (files may
    // hold anything).
    static const char* GetPlayModeString(int mode);
    static const char* GetBlendingModeString(int mode);
    static const char* GetMaskingModeString(int mode);
};

namespace Lumivo {

class Cell {
public:
    Cell() = default;
    // Copies the two pointers and the parameters: the clipboard and graph
    // events hold such copies; the visual and effect stay their libraries'.
    Cell(const Cell& other) = default;
    Cell& operator=(const Cell& other) = default;

    VisualSource* GetVisual() const { return visual_; }
    void SetVisual(VisualSource& visual);
    void ClearVisual() { visual_ = nullptr; }

    Effect* GetEffect() const { return effect_; }
    // Also puts the effect's defaults for its parameters 0 and 1 into the
    // cell's two effect parameters.
    void SetEffect(Effect& effect);
    void ClearEffect() { effect_ = nullptr; }

    CellParams& GetParams() { return params_; }
    const CellParams& GetParams() const { return params_; }
    void SetParams(const CellParams& params) { params_ = params; }

    // Empty cell with default parameters.
    void Reset();

    // Fills a "CELL" element: "Source" and "Effect" when set, then "Params".
    void SaveContent(TiXmlElement* cell) const;
    // Reads a "CELL" element. savedPath is the document's "PATH" attribute
    // (where it was written), file the document now being read; together
    // they find media that moved along with the document.
    void RestoreContent(const Path& savedPath, const Path& file, TiXmlElement* cell);

    // The text written as a visual's "PATH": "bin:" and the path relative
    // to the program folder for media shipped beside the program, else the
    // canonical form.
    static std::string GetStoredPath(const Path& visualPath);
    // Where media stored as stored would be now if it moved together with
    // the document from savedPath to file; empty when that cannot be told.
    static std::string GetMovedPath(const std::string& stored, const Path& savedPath,
                                    const Path& file);

private:
    VisualSource* visual_ = nullptr;
    Effect* effect_ = nullptr;
    CellParams params_;
};

} // namespace Lumivo
