/*
 * Compiles the two stages of one shader text into an OpenGL program and draws frames with it.
 * link() hands back either a program or a message; VisualsGpuDrawer::prepare() then ties the
 * program's uniform blocks to numbered binding points and allocates one buffer for each, draw()
 * refills those buffers and issues a single triangle, and release() gives the buffers and the
 * vertex array back. A non-zero vertex array name is the sign of readiness, so drawing or
 * releasing before a successful prepare() does nothing.
 */
#include "app/visuals/visuals_gpu_program.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace quill {

namespace {

// Works from the end only. A log of nothing but blanks and line ends becomes empty, which
// notCompiled() then words as "no log".
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r' || text.back() == '\0'))
        text.pop_back();
    return text;
}

std::string shaderLog(QOpenGLExtraFunctions& gl, GLuint shader) {
    GLint length = 0;
    gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // GL reports 0 when there is no log. At least one zeroed byte keeps data() a valid, empty C
    // string even when GL writes nothing into it.
    std::vector<char> text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    gl.glGetShaderInfoLog(shader, static_cast<GLsizei>(text.size()), nullptr, text.data());
    return trimmed(text.data());
}

std::string programLog(QOpenGLExtraFunctions& gl, GLuint program) {
    GLint length = 0;
    gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    gl.glGetProgramInfoLog(program, static_cast<GLsizei>(text.size()), nullptr, text.data());
    return trimmed(text.data());
}

std::string notCompiled(const std::string& log) {
    return "the shaders did not compile (" + (log.empty() ? std::string("no log") : log) + ").";
}

// On success the caller owns the shader. On failure the result is 0, the error is filled in and
// the shader object is already deleted, so callers only clean up what they got earlier.
GLuint compileStage(QOpenGLExtraFunctions& gl, GLenum kind, const std::string& text, std::string& error) {
    const GLuint shader = gl.glCreateShader(kind);
    const char* data = text.c_str();
    const auto length = static_cast<GLint>(text.size());
    gl.glShaderSource(shader, 1, &data, &length);
    gl.glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        error = notCompiled(shaderLog(gl, shader));
        gl.glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Accepts the name only as a whole word followed by optional spaces and an opening parenthesis.
// For the name "foo", "foo (" matches, "xfoo(" fails on the character before and "foo2(" on the
// one after.
bool definesFunction(std::string_view source, std::string_view name) {
    // The search resumes one character after each hit, so a rejected hit does not hide a later
    // good one.
    for (std::size_t at = source.find(name); at != std::string_view::npos; at = source.find(name, at + 1)) {
        std::size_t next = at + name.size();
        while (next < source.size() && source[next] == ' ') ++next;
        // The cast matters for bytes above 127: isalnum is undefined for negative values, which a
        // plain char may give.
        const bool word = at == 0 || !(std::isalnum(static_cast<unsigned char>(source[at - 1])) || source[at - 1] == '_');
        if (word && next < source.size() && source[next] == '(') return true;
    }
    return false;
}

}  // namespace

namespace VisualsGpu {

Linked link(QOpenGLExtraFunctions& gl, std::string_view source) {
    Linked out;
    const GLuint vertex = compileStage(gl, GL_VERTEX_SHADER, MetalVisualsShader::stage(source, true), out.error);
    if (!vertex) return out;
    const GLuint fragment = compileStage(gl, GL_FRAGMENT_SHADER, MetalVisualsShader::stage(source, false), out.error);
    if (!fragment) {
        gl.glDeleteShader(vertex);
        return out;
    }
    // Checked after both compilations, so a text with a syntax error reports the compiler's log
    // and not a missing function.
    if (!definesFunction(source, MetalVisualsShader::vertexEntry) ||
        !definesFunction(source, MetalVisualsShader::fragmentEntry)) {
        gl.glDeleteShader(vertex);
        gl.glDeleteShader(fragment);
        out.error = "the shader library is missing a function.";
        return out;
    }
    const GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, vertex);
    gl.glAttachShader(program, fragment);
    gl.glLinkProgram(program);
    // A linked program keeps its own executable, so the shaders are no longer needed. Detaching
    // first lets the deletion take effect at once; an attached shader is only marked for it.
    gl.glDetachShader(program, vertex);
    gl.glDetachShader(program, fragment);
    gl.glDeleteShader(vertex);
    gl.glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        // The log belongs to the program, so it is read before the program is deleted.
        out.error = notCompiled(programLog(gl, program));
        gl.glDeleteProgram(program);
        return out;
    }
    out.program = program;
    return out;
}

}  // namespace VisualsGpu

bool VisualsGpuDrawer::prepare(QOpenGLExtraFunctions& gl, GLuint program) {
    // A prepared drawer keeps its first program and ignores the argument; changing programs takes
    // a release() first.
    if (prepared()) return true;
    MetalVisualsBuffers sizes;
    for (std::size_t binding = 0; binding < MetalVisualsShader::blocks.size(); ++binding) {
        // The block's place in the list becomes its binding point, and draw() uses the same number
        // for its buffer. All the names are looked up before anything is allocated, so a missing
        // block leaves no objects behind.
        const GLuint index = gl.glGetUniformBlockIndex(program, MetalVisualsShader::blocks[binding]);
        if (index == GL_INVALID_INDEX) return false;
        gl.glUniformBlockBinding(program, index, static_cast<GLuint>(binding));
    }
    program_ = program;
    gl.glGenVertexArrays(1, &vertexArray_);
    gl.glGenBuffers(static_cast<GLsizei>(buffers_.size()), buffers_.data());
    for (std::size_t binding = 0; binding < buffers_.size(); ++binding) {
        // The storage is sized once here and draw() writes into it in place, which cannot enlarge
        // a buffer. Both therefore use the same size rule: binding 0 is the uniforms struct, the
        // others ask MetalVisualsBuffers.
        const auto size = binding == 0 ? sizeof(MetalVisualsUniforms) : sizes.blockSize(static_cast<int>(binding));
        gl.glBindBuffer(GL_UNIFORM_BUFFER, buffers_[binding]);
        gl.glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_DYNAMIC_DRAW);
    }
    gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return true;
}

void VisualsGpuDrawer::draw(QOpenGLExtraFunctions& gl, const MetalVisualsUniforms& uniforms,
                            const MetalVisualsBuffers& buffers) {
    if (!prepared()) return;
    for (std::size_t binding = 0; binding < buffers_.size(); ++binding) {
        const int block = static_cast<int>(binding);
        const void* data = binding == 0 ? static_cast<const void*>(&uniforms) : buffers.block(block);
        const auto size = binding == 0 ? sizeof(MetalVisualsUniforms) : buffers.blockSize(block);
        gl.glBindBuffer(GL_UNIFORM_BUFFER, buffers_[binding]);
        gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(size), data);
        gl.glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(binding), buffers_[binding]);
    }
    gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // With depth test and blending off, the triangle replaces what was in the framebuffer. Both
    // stay off afterwards.
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_BLEND);
    gl.glUseProgram(program_);
    gl.glBindVertexArray(vertexArray_);
    // The vertex array has no attributes, so the three vertices differ only by their index. It
    // still has to be bound, since a core context does not draw without one.
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);
}

void VisualsGpuDrawer::release(QOpenGLExtraFunctions& gl) {
    if (!prepared()) return;
    gl.glDeleteBuffers(static_cast<GLsizei>(buffers_.size()), buffers_.data());
    gl.glDeleteVertexArrays(1, &vertexArray_);
    // Zeroed names make prepared() false, so a second release() does nothing and prepare() can
    // start again. The program is only forgotten here, not deleted.
    buffers_ = {};
    vertexArray_ = 0;
    program_ = 0;
}

}  // namespace quill
