// An interpreter for descriptions of coded data, in a small language. White space means nothing.
//
// Statements. N is a decimal number or a 'variable'; X, LOW and HIGH are expressions.
//
//     v N 'name'            read N bits into a variable       ? X {then} {else}
//     c N 'name' X          read N bits, which must equal X   w X {body}           while
//     r N 'name' LOW HIGH   ... or lie in that range          d {body} X           do ... while
//     = 'name' X            assign                            f 'name' {body}      declare a function
//     t N 'name' {X...}     declare a code table of N         s 'name'             call it
//                           columns: length, code, values     R                    return
//     V 'table' 'name'...   read a code; assign its values    !                    fail
//
// Expressions are unsigned, of 32 bits, and in prefix form.
//
//     #1F#  'name'          a constant, a variable            ! ~                  not: logical, bitwise
//     o                     the bits read so far              | & O A              or, and: logical, bitwise
//     n N X                 whether the next N bits equal X   + - * / < >          < and > are shifts
//     N N X                 ... from the next byte boundary   = L G                equal, less, greater
//     r N LOW HIGH          ... lie in that range
//
// Looking ahead beyond the data ends a run well; reading there fails it.
#pragma once

#include <string_view>

#include "bytes.h"

namespace sarn {

enum video_fmt_bs_status_type : uint32_t { VIDEO_FMT_BS_DONE = 8, VIDEO_FMT_BS_FAILURE = 10 };

/// Hears of each value that a variable gets. False ends the run there, as done.
using video_fmt_bs_callback_type = bool (*)(void* client_data, std::string_view name, uint32_t value);

/// `syntax` must be the library's own: its depth is bounded, but not its loops.
video_fmt_bs_status_type video_fmt_bs_decode(std::string_view syntax, ByteSpan data,
                                             video_fmt_bs_callback_type callback, void* client_data);

}  // namespace sarn
