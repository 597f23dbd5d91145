/*{
  "INPUTS": [
    {"NAME": "inputImage", "TYPE": "image"},
    {"NAME": "glow", "TYPE": "float", "DEFAULT": 0.5
  ]
}*/
void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage); }
