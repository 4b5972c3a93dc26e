// What the gem's source files share.
#pragma once

// Bytes at p that form one valid UTF-8 character (1 to 4), or minus the
// length of the invalid piece there: a lead byte with the continuation
// bytes that still fitted it, or one stray byte. Each piece is replaced
// once by scrub, as Ruby does.
int text_utf8_piece(const unsigned char *p, const unsigned char *end);
