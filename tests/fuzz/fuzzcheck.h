#pragma once
// Property checks inside the fuzz targets: a broken property prints what was expected
// and the text it was checked on, then aborts, which libFuzzer (and the corpus replay
// test) reports as a failure with the input that caused it.
#include <QString>

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzzFail(const char *cond, const QString &context, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n  on: %s\n", file, line, cond,
                 context.left(400).toUtf8().constData());
    std::abort();
}

#define FUZZ_CHECK(cond, context)                                                                                      \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            fuzzFail(#cond, (context), __FILE__, __LINE__);                                                            \
    } while (0)

// The entry point every target defines.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size);
