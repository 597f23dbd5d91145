/*{
    "DESCRIPTION": "A glow rising from the bottom edge, coloured and lifted by the spectrum",
    "CREDIT": "Lumivo",
    "ISFVSN": "2",
    "CATEGORIES": ["Audio"],
    "INPUTS": [
        {"NAME": "inputImage", "TYPE": "image"},
        {"NAME": "spectrum", "TYPE": "audioFFT"},
        {"NAME": "height", "LABEL": "Height", "TYPE": "float", "MIN": 0.05, "MAX": 1.0, "DEFAULT": 0.4},
        {"NAME": "gain", "LABEL": "Gain", "TYPE": "float", "MIN": 0.0, "MAX": 4.0, "DEFAULT": 1.5}
    ]
}*/

void main() {
    vec4 c = IMG_THIS_PIXEL(inputImage);
    float x = isf_FragNormCoord.x;
    float level = IMG_NORM_PIXEL(spectrum, vec2(x, 0.5)).r * gain;
    // A base glow even in silence; the sound lifts it. Above it the
    // picture goes through untouched.
    float top = height * (0.35 + level);
    if (isf_FragNormCoord.y >= top) {
        gl_FragColor = c;
        return;
    }
    float glow = 1.0 - isf_FragNormCoord.y / top;
    glow *= glow * (3.0 - 2.0 * glow);
    vec3 tint = abs(fract(x + vec3(0.0, 0.33, 0.67)) * 2.0 - 1.0);
    gl_FragColor = vec4(c.rgb + tint * glow * 0.8, c.a);
}
