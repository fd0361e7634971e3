#pragma once
// The visuals program in OpenGL: compiling and linking the shader text, and drawing one frame with it.
// Everything here runs with a current OpenGL 3.3 core context.

#include <QOpenGLExtraFunctions>

#include <array>
#include <string>
#include <string_view>

#include "app/visuals/gl_visuals_uniforms.h"

namespace quill {

namespace VisualsGpu {

struct Linked {
    GLuint program = 0;  // 0 on failure
    std::string error;   // why not, for the user
};

// Compiles both stages of the text and links them. The texts of a failure: a compile or link error
// gives "the shaders did not compile (<the GL info log>).", a text without either entry point "the
// shader library is missing a function.".
Linked link(QOpenGLExtraFunctions& gl, std::string_view source);

}  // namespace VisualsGpu

// What one context needs to draw with a linked program: a vertex array and the seven uniform buffers,
// made once; every frame only refills the buffers.
class VisualsGpuDrawer {
public:
    // In the current context; false when the program lacks one of the blocks.
    bool prepare(QOpenGLExtraFunctions& gl, GLuint program);
    bool prepared() const { return vertexArray_ != 0; }
    // One full-picture triangle into the bound framebuffer, over the viewport.
    void draw(QOpenGLExtraFunctions& gl, const MetalVisualsUniforms& uniforms, const MetalVisualsBuffers& buffers);
    // In the context that prepared it.
    void release(QOpenGLExtraFunctions& gl);

private:
    GLuint program_ = 0;
    GLuint vertexArray_ = 0;
    std::array<GLuint, 7> buffers_{};
};

}  // namespace quill
