/*{
    "DESCRIPTION": "Folds the picture onto itself along a line or both",
    "CREDIT": "Lumivo",
    "ISFVSN": "2",
    "CATEGORIES": ["Distortion"],
    "INPUTS": [
        {"NAME": "inputImage", "TYPE": "image"},
        {"NAME": "mode", "LABEL": "Fold", "TYPE": "long", "VALUES": [0, 1, 2, 3, 4],
         "LABELS": ["Left", "Right", "Top", "Bottom", "Quarters"], "DEFAULT": 0},
        {"NAME": "offset", "LABEL": "Fold line", "TYPE": "float", "MIN": 0.25, "MAX": 0.75, "DEFAULT": 0.5}
    ]
}*/

void main() {
    vec2 uv = isf_FragNormCoord;
    if (mode == 0 || mode == 4) {
        uv.x = uv.x > offset ? 2.0 * offset - uv.x : uv.x;
    } else if (mode == 1) {
        uv.x = uv.x < offset ? 2.0 * offset - uv.x : uv.x;
    }
    if (mode == 2 || mode == 4) {
        uv.y = uv.y < offset ? 2.0 * offset - uv.y : uv.y;
    } else if (mode == 3) {
        uv.y = uv.y > offset ? 2.0 * offset - uv.y : uv.y;
    }
    gl_FragColor = IMG_NORM_PIXEL(inputImage, clamp(uv, 0.0, 1.0));
}
