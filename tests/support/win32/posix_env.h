#pragma once
// setenv and unsetenv, which the tests use to set up a program's
// environment, for the Windows C runtime (included in every test there).

#ifdef __cplusplus
extern "C" {
#endif
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
#ifdef __cplusplus
}
#endif
