/*
 * Holds one GLSL text for both stages of a full-screen program, and a function that cuts the text
 * for one stage out of it. The uniform blocks stand ahead of the #ifdef, so both stages see the
 * same declarations. The vertex half spreads uv over the drawable; the fragment half picks one of
 * three drawings by u.mode, each of which mixes band colours from the blocks with the ground
 * gradient. The flash is added after that, and the sum is clamped to 0...1 with an alpha of 1.
 */
#include "app/visuals/gl_visuals_shader.h"

namespace quill::MetalVisualsShader {

// The blocks are std140, so the buffers filled for them must match byte for byte. In
// VisualsUniforms the floats and ints are packed 4 bytes apart: mode sits at byte 104, and the two
// padding ints round the block up to 144, a multiple of 16. In the float arrays each element takes
// 16 bytes, so levels spans 528 bytes and wave 2048. Colour and level lookups are clamped to
// u.bands and wave lookups to u.waveCount, not to the array sizes, so u.bands must stay within 33
// and u.waveCount within 128. The #version line must remain the first line, because stage() splits
// the text after it.
const std::string_view source = R"GLSL(#version 330 core
// Julia, Psychedelic and Lava Lamp, one pixel at a time.

layout(std140) uniform VisualsUniforms {
    vec4 background;        // top of the ground
    vec4 backgroundBottom;  // bottom of the ground
    vec2 resolution;        // drawable pixels
    float clock;
    float real;
    float bass;
    float mids;
    float highs;
    float loud;
    float beat;
    float flash;
    float count;
    float detail;
    float symmetry;
    float glow;
    float left;
    float right;
    float balance;
    float quality;
    int mode;  // 0 Julia, 1 Psychedelic, else Lava Lamp
    int shape;
    int light;
    int black;
    int reduceMotion;
    int bands;
    int waveCount;
    int porcelain;
    int padding0;
    int padding1;
} u;

layout(std140) uniform VisualsLevels { float levels[33]; };
layout(std140) uniform VisualsColours { vec4 colours[33]; };
layout(std140) uniform VisualsWave { float wave[128]; };
layout(std140) uniform VisualsWaveLeft { float waveLeft[128]; };
layout(std140) uniform VisualsWaveRight { float waveRight[128]; };
layout(std140) uniform VisualsBlobs { vec4 blobs[33]; };

const float PI = 3.14159265358979;

#ifdef VISUALS_VERTEX

out vec2 uv;

// One triangle that covers the drawable; uv runs 0...1 across it with y up.
vec4 visuals_vertex(int index) {
    vec2 position = index == 0 ? vec2(-1.0, -1.0) : (index == 1 ? vec2(3.0, -1.0) : vec2(-1.0, 3.0));
    uv = position * 0.5 + 0.5;
    return vec4(position, 0.0, 1.0);
}

void main() {
    gl_Position = visuals_vertex(gl_VertexID);
}

#else

in vec2 uv;
out vec4 fragColour;

int bandTotal() {
    return max(u.bands, 1);
}

vec3 ground(vec2 at) {
    return mix(u.backgroundBottom.rgb, u.background.rgb, at.y);
}

vec3 bandColour(float index) {
    float last = float(bandTotal() - 1);
    float i = clamp(index, 0.0, last);
    float a = floor(i);
    float b = min(a + 1.0, last);
    return mix(colours[int(a)].rgb, colours[int(b)].rgb, i - a);
}

float bandLevel(int index) {
    return levels[clamp(index, 0, bandTotal() - 1)];
}

float waveAt(float x, bool leftHalf) {
    int n = max(u.waveCount, 1);
    int i = clamp(int(fract(x) * float(n)), 0, n - 1);
    return leftHalf ? waveLeft[i] : waveRight[i];
}

// Mirrors every one of s wedges onto the first.
vec2 fold(vec2 p, float s) {
    float wedge = 2.0 * PI / max(s, 1.0);
    float a = mod(atan(p.y, p.x) + 2.0 * PI, wedge);
    a = abs(a - wedge / 2.0);
    return vec2(cos(a), sin(a)) * length(p);
}

vec3 julia(vec2 at, float aspect) {
    vec2 p = (at - 0.5) * vec2(aspect, 1.0) * 3.0;
    if (u.symmetry > 2.5) p = fold(p, floor(u.symmetry));
    float turn = u.clock * 0.08;
    p = vec2(p.x * cos(turn) - p.y * sin(turn), p.x * sin(turn) + p.y * cos(turn));
    p /= 1.0 + 0.15 * u.bass + 0.1 * u.beat;

    float a = u.clock * 0.22 + u.mids * 1.4;
    vec2 c = 0.7885 * (0.96 + 0.08 * u.bass) * vec2(cos(a), sin(a)) + vec2(u.balance * 0.03, (u.left - u.right) * 0.02);

    int limit = int(24.0 + 120.0 * u.detail * u.quality);
    vec2 z = p;
    int escapedAt = -1;
    float size = 0.0;
    for (int i = 0; i < limit; ++i) {
        z = vec2(z.x * z.x - z.y * z.y, 2.0 * z.x * z.y) + c;
        size = dot(z, z);
        if (size > 64.0) {
            escapedAt = i;
            break;
        }
    }
    if (escapedAt < 0) {
        if (u.light == 1) return u.porcelain == 1 ? u.backgroundBottom.rgb : vec3(0.86, 0.90, 0.96);
        return ground(at * 0.5);
    }

    float s = float(escapedAt) + 1.0 - log2(max(log2(max(size, 1.0001)), 1e-6));
    float k = fract(s * 0.05 + u.clock * 0.04) * float(bandTotal() - 1);
    vec3 colour = bandColour(k);
    float level = bandLevel(int(k));
    float brightness = 0.3 + 0.7 * level + 0.25 * u.beat;
    float far = smoothstep(0.0, 5.0, s);
    float edge = 1.0 - smoothstep(0.0, 3.0, float(limit) - s);
    vec3 lit = colour * brightness * (1.0 + 0.5 * u.glow) + vec3(edge * u.glow * 0.4);
    return mix(ground(at), lit, far);
}

vec3 psychedelic(vec2 at, float aspect) {
    bool leftHalf = at.x < 0.5;
    vec2 p = (at - 0.5) * vec2(aspect, 1.0) * 2.0;
    float s = max(2.0, floor(u.symmetry));
    vec2 k = fold(p, s);
    float r = length(p);
    float angle = atan(k.y, k.x);
    float t = u.clock;
    float ripple = waveAt(r * 1.5 + angle * 0.3, leftHalf) * (0.3 + 0.7 * u.loud);

    float v;
    if (u.shape == 1) {
        v = sin(angle * s * 0.5 + r * 6.0 - t * 1.4) + sin(r * 10.0 + ripple * 5.0 - t) + sin(k.x * 4.0 + t * 0.6);
    } else if (u.shape == 2) {
        vec2 q = abs(fract(k * (2.0 + 2.0 * u.detail) + t * 0.15) - 0.5) * 2.0;
        v = (q.x + q.y) * 2.0 + sin(r * 8.0 - t * 1.6 + ripple * 6.0);
    } else if (u.shape == 3) {
        float spike = abs(sin(angle * s + t * 0.8)) * (1.0 + u.highs);
        v = spike * 3.0 - r * 4.0 + sin(r * 12.0 - t * 2.0 + ripple * 6.0) + sin(k.y * 5.0 + t);
    } else {
        v = sin(k.x * 5.0 + t) + sin(k.y * 4.0 - t * 1.3) + sin((k.x + k.y) * 3.0 + t * 0.7) +
            sin(r * 8.0 - t * 2.0 + ripple * 6.0);
    }
    v += u.bass * 2.0 * sin(r * 20.0 - t * 4.0);

    float index = fract(v * 0.1 + t * 0.03) * float(bandTotal() - 1);
    vec3 colour = bandColour(index);
    float level = bandLevel(int(index));
    float shade = 0.35 + 0.65 * level;
    float rings = 0.5 + 0.5 * sin(r * (24.0 + 24.0 * u.detail) - t * 1.5);
    vec3 lit = colour * shade * (0.8 + 0.2 * rings) * (1.0 + 0.35 * u.beat + 0.3 * u.glow);
    float vignette = 1.0 - smoothstep(0.9, 1.6, r);
    return mix(ground(at), lit, 0.35 + 0.65 * vignette);
}

float roundedBox(vec2 p, vec2 halfSize, float radius) {
    vec2 q = abs(p) - halfSize + radius;
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
}

vec3 lava(vec2 at, float aspect) {
    vec2 p = vec2((at.x - 0.5) * aspect, at.y - 0.5);
    float w = min(aspect * 0.42, 0.62);
    float sd = roundedBox(p, vec2(w, 0.86) * 0.5, w * 0.3);

    float field = 0.0;
    vec3 tint = vec3(0.0);
    int n = bandTotal();
    for (int i = 0; i < u.bands && i < 33; ++i) {
        vec4 blob = blobs[i];
        vec2 d = p - blob.xy;
        float f = blob.z * blob.z / max(dot(d, d), 1e-5);
        field += f;
        tint += f * colours[clamp(int(blob.w), 0, n - 1)].rgb;
    }
    vec3 colour = tint / max(field, 1e-4);
    float inside = smoothstep(0.9, 1.5, field);
    float halo = smoothstep(0.25, 0.9, field) * (0.15 + 0.35 * u.glow);
    vec3 lamp = mix(ground(at), colour * (0.75 + 0.25 * u.loud), max(inside, halo));
    vec3 glassLight = u.light == 1 ? vec3(0.0) : colours[2].rgb * 0.06 * (0.6 + 0.4 * (0.5 - at.y));

    vec3 pixel = sd > 0.0 ? ground(at) : lamp + glassLight;
    pixel += vec3((1.0 - smoothstep(0.0, 0.005, abs(sd))) * (u.light == 1 ? 0.25 : 0.45));
    if (at.y - 0.5 < -0.3698 && abs(p.x) < w * 0.6) pixel = colours[2].rgb * (0.25 + 0.4 * u.bass);
    return pixel;
}

vec4 visuals_fragment(vec2 at) {
    float aspect = u.resolution.x / max(u.resolution.y, 1.0);
    vec3 colour;
    if (u.mode == 0) colour = julia(at, aspect);
    else if (u.mode == 1) colour = psychedelic(at, aspect);
    else colour = lava(at, aspect);
    return vec4(clamp(colour + vec3(u.flash * 0.3), 0.0, 1.0), 1.0);
}

void main() {
    fragColour = visuals_fragment(uv);
}

#endif
)GLSL";

// GLSL allows nothing but white space and comments ahead of #version, so the define cannot simply
// be put in front; it goes in as the second line. "#version 330 core", newline, "body" becomes the
// version line, the define line, then "body" for the vertex stage, and comes back unchanged for
// the fragment stage. The extra line makes line numbers in a vertex compile log one higher than in
// the text, from the second line on.
std::string stage(std::string_view text, bool vertex) {
    const std::size_t lineEnd = text.find('\n');
    // The split is the index just past the first newline: 18 for source, whose first line has 17
    // characters. Without a newline it is the whole length; npos + 1 would wrap to 0 and put the
    // define ahead of the version.
    const std::size_t split = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    // The result owns its characters, so it may outlive the view it was cut from.
    std::string out(text.substr(0, split));
    // A text of one line has no newline to copy, and without this one the define would run on from
    // the end of the version line. It is added for the fragment stage too, so an empty text gives
    // a single newline.
    if (lineEnd == std::string_view::npos) out += '\n';
    // The text tests only whether the name is defined, so the value 1 is never read. Leaving the
    // name undefined is what selects the #else half, the fragment stage.
    if (vertex) out += "#define VISUALS_VERTEX 1\n";
    // When the split equals the length this appends nothing; substr throws only for a start beyond
    // the end.
    out += text.substr(split);
    return out;
}

}  // namespace quill::MetalVisualsShader
