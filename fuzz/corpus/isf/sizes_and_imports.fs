/*{
    "INPUTS": [
        {"NAME": "inputImage", "TYPE": "image"},
        {"NAME": "scale", "TYPE": "float", "MIN": 1, "MAX": 8, "DEFAULT": 2},
        {"NAME": "on", "TYPE": "event"},
        {"NAME": "wave", "TYPE": "audio"}
    ],
    "IMPORTED": [{"NAME": "noise", "PATH": "noise.png"}],
    "PASSES": [
        {"TARGET": "a", "WIDTH": "floor($WIDTH / $scale)", "HEIGHT": "max(1, $HEIGHT * 0.5 - 2)"},
        {"TARGET": "b", "WIDTH": 17, "HEIGHT": "(3 + 4) * 2", "PERSISTENT": true},
        {}
    ]
}*/
void main() { gl_FragColor = IMG_NORM_PIXEL(wave, isf_FragNormCoord) + IMG_THIS_PIXEL(a); }
