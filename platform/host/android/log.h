// The one call of Android's log library that the parsers use, for hosts that lack it. Lines go to standard error.
#pragma once

enum { ANDROID_LOG_ERROR = 6 };

extern "C" [[gnu::visibility("default"), gnu::format(printf, 3, 4)]] int __android_log_print(int priority,
                                                                                             const char* tag,
                                                                                             const char* format, ...);
