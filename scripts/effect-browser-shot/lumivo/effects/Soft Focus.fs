/*{
  "DESCRIPTION": "A dreamy glow: the picture over a soft copy of itself",
  "CATEGORIES": ["Blur"],
  "INPUTS": [
    {"NAME": "inputImage", "TYPE": "image"},
    {"NAME": "softness", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "spread", "TYPE": "float", "DEFAULT": 3.0, "MIN": 1.0, "MAX": 8.0}
  ]
}*/
void main() {
    vec2 d = spread / RENDERSIZE;
    vec4 soft = (IMG_NORM_PIXEL(inputImage, isf_FragNormCoord + vec2(d.x, d.y)) +
                 IMG_NORM_PIXEL(inputImage, isf_FragNormCoord - vec2(d.x, d.y)) +
                 IMG_NORM_PIXEL(inputImage, isf_FragNormCoord + vec2(d.x, -d.y)) +
                 IMG_NORM_PIXEL(inputImage, isf_FragNormCoord - vec2(d.x, -d.y))) * 0.25;
    vec4 c = IMG_THIS_PIXEL(inputImage);
    gl_FragColor = vec4(max(c.rgb, mix(c.rgb, soft.rgb, softness)), c.a);
}
