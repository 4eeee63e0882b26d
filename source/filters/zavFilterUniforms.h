#pragma once
// Setter helpers for filters: make the program current and set a uniform by
// name (looked up on every call; a name the program lacks is ignored by GL).

#include <GLES2/gl2.h>

namespace ZAV {

inline void zavSetUniform1f(GLuint program, const char* name, float x) {
    glUseProgram(program);
    glUniform1f(glGetUniformLocation(program, name), x);
}

inline void zavSetUniform2f(GLuint program, const char* name, float x, float y) {
    glUseProgram(program);
    glUniform2f(glGetUniformLocation(program, name), x, y);
}

inline void zavSetUniform3f(GLuint program, const char* name, float x, float y, float z) {
    glUseProgram(program);
    glUniform3f(glGetUniformLocation(program, name), x, y, z);
}

inline void zavSetUniform4f(GLuint program, const char* name, float x, float y, float z, float w) {
    glUseProgram(program);
    glUniform4f(glGetUniformLocation(program, name), x, y, z, w);
}

inline void zavSetUniform1i(GLuint program, const char* name, int x) {
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, name), x);
}

}  // namespace ZAV
