/*{
    "DESCRIPTION": "Darkens the picture towards its corners, round whatever the output's shape",
    "CREDIT": "Lumivo",
    "ISFVSN": "2",
    "CATEGORIES": ["Color"],
    "INPUTS": [
        {"NAME": "inputImage", "TYPE": "image"},
        {"NAME": "radius", "LABEL": "Radius", "TYPE": "float", "MIN": 0.1, "MAX": 1.2, "DEFAULT": 0.45},
        {"NAME": "softness", "LABEL": "Softness", "TYPE": "float", "MIN": 0.01, "MAX": 1.0, "DEFAULT": 0.5},
        {"NAME": "shade", "TYPE": "color", "DEFAULT": [0.05, 0.0, 0.1, 1.0]}
    ]
}*/

void main() {
    vec4 c = IMG_THIS_PIXEL(inputImage);
    // Distances in the output's own proportions: a circle, not an ellipse.
    vec2 p = (isf_FragNormCoord - 0.5) * vec2(RENDERSIZE.x / RENDERSIZE.y, 1.0);
    float d = length(p);
    float k = smoothstep(radius, radius + softness, d);
    gl_FragColor = vec4(mix(c.rgb, shade.rgb, k), c.a);
}
