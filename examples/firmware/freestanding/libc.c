/*
 * libc.c - the C library functions demo.c uses, for machines built without
 * a C library: environ, getenv() over it, and puts() through the machine's
 * console (console_write, in the machine's start.S).
 */
#include <stdio.h>
#include <stdlib.h>

#include "console.h"

char **environ;

int puts(const char *text) {
    console_write(text);
    console_write("\n");
    return 1;
}

/* The value of the first entry of environ named exactly `name`, as the C
 * library's getenv() gives it; NULL when there is none, or when `name` is
 * empty or holds a '='. */
char *getenv(const char *name) {
    size_t length = 0;
    char **entry = environ;
    if (entry == NULL || name == NULL || name[0] == '\0') {
        return NULL;
    }
    for (; name[length] != '\0'; ++length) {
        if (name[length] == '=') {
            return NULL;
        }
    }
    for (; *entry != NULL; ++entry) {
        size_t i = 0;
        while (i < length && (*entry)[i] == name[i]) {
            ++i;
        }
        if (i == length && (*entry)[length] == '=') {
            return *entry + length + 1;
        }
    }
    return NULL;
}
