// The centre-relative position of each corner, for the pixel shader to
// step along towards the centre.
varying vec2 fromCentre;

void main() {
    isf_vertShaderInit();
    fromCentre = isf_FragNormCoord - centre;
}
