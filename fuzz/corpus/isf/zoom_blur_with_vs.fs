/*{
    "DESCRIPTION": "Streaks the picture outwards from its centre",
    "CREDIT": "Lumivo",
    "ISFVSN": "2",
    "CATEGORIES": ["Blur"],
    "INPUTS": [
        {"NAME": "inputImage", "TYPE": "image"},
        {"NAME": "amount", "LABEL": "Amount", "TYPE": "float", "MIN": 0.0, "MAX": 0.5, "DEFAULT": 0.15},
        {"NAME": "brightness", "LABEL": "Brightness", "TYPE": "float", "MIN": 0.5, "MAX": 2.0, "DEFAULT": 1.0},
        {"NAME": "centre", "TYPE": "point2D", "DEFAULT": [0.5, 0.5]}
    ]
}*/

varying vec2 fromCentre;

void main() {
    vec4 sum = vec4(0.0);
    // Eight reads along the line to the centre.
    for (int i = 0; i < 8; ++i) {
        float t = 1.0 - amount * float(i) / 7.0;
        sum += IMG_NORM_PIXEL(inputImage, centre + fromCentre * t);
    }
    gl_FragColor = vec4(sum.rgb / 8.0 * brightness, sum.a / 8.0);
}
// The centre-relative position of each corner, for the pixel shader to
// step along towards the centre.
varying vec2 fromCentre;

void main() {
    isf_vertShaderInit();
    fromCentre = isf_FragNormCoord - centre;
}
