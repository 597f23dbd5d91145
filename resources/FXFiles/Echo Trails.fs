/*{
    "DESCRIPTION": "Each frame over a slowly zooming, fading copy of the frames before",
    "CREDIT": "Lumivo",
    "ISFVSN": "2",
    "CATEGORIES": ["Feedback"],
    "INPUTS": [
        {"NAME": "inputImage", "TYPE": "image"},
        {"NAME": "decay", "LABEL": "Length", "TYPE": "float", "MIN": 0.5, "MAX": 0.98, "DEFAULT": 0.85},
        {"NAME": "zoom", "LABEL": "Zoom", "TYPE": "float", "MIN": -0.05, "MAX": 0.05, "DEFAULT": 0.02}
    ],
    "PASSES": [
        {"TARGET": "echo", "PERSISTENT": true, "WIDTH": "$WIDTH/2", "HEIGHT": "$HEIGHT/2"},
        {}
    ]
}*/

void main() {
    vec4 now = IMG_THIS_PIXEL(inputImage);
    if (PASSINDEX == 0) {
        vec2 uv = (isf_FragNormCoord - 0.5) * (1.0 - zoom) + 0.5;
        vec3 before = IMG_NORM_PIXEL(echo, uv).rgb * decay;
        // Screened over the frame; the first frame has nothing before it.
        vec3 mixed = 1.0 - (1.0 - now.rgb) * (1.0 - before * 0.6);
        gl_FragColor = vec4(FRAMEINDEX == 0 ? now.rgb : mixed, 1.0);
    } else {
        gl_FragColor = vec4(IMG_THIS_PIXEL(echo).rgb, now.a);
    }
}
