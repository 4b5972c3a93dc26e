// The part of libcurl's binary interface the HTTP client uses. libcurl is
// loaded at run time, so its header's declarations are not used; these
// values are the stable ones of the 7.x interface (a unit test compares them
// with the installed header). Option values are passed through a variadic
// setopt: longs as long, sizes as http_curl_off_t, pointers as pointers.
#pragma once

#include <stddef.h>

typedef void CURL;
typedef void CURLM;
typedef void CURLSH;
typedef int http_curl_code;
typedef int http_curl_mcode;
typedef long long http_curl_off_t;

struct curl_slist;
struct curl_httppost;

struct http_curl_msg {
    int msg;
    CURL *easy_handle;
    union {
        void *whatever;
        http_curl_code result;
    } data;
};

struct http_curl_version_info {
    int age;
    const char *version;
};

enum {
    HTTP_CURLE_OK = 0,
    HTTP_CURLMSG_DONE = 1,
    HTTP_CURL_GLOBAL_ALL = 3,
    HTTP_CURLVERSION_FOURTH = 3,
    HTTP_CURLPROTO_HTTP = 1,
    HTTP_CURLPROTO_HTTPS = 2,
    HTTP_CURL_READFUNC_ABORT = 0x10000000,
    HTTP_CURL_WRITEFUNC_PAUSE = 0x10000001,
    HTTP_CURLPAUSE_CONT = 0,
};

// Options: type base (long 0, pointer 10000, function 20000, off_t 30000) plus number.
enum {
    HTTP_CURLOPT_WRITEDATA = 10001,
    HTTP_CURLOPT_URL = 10002,
    HTTP_CURLOPT_READDATA = 10009,
    HTTP_CURLOPT_WRITEFUNCTION = 20011,
    HTTP_CURLOPT_READFUNCTION = 20012,
    HTTP_CURLOPT_POSTFIELDS = 10015,
    HTTP_CURLOPT_USERAGENT = 10018,
    HTTP_CURLOPT_LOW_SPEED_LIMIT = 19,
    HTTP_CURLOPT_LOW_SPEED_TIME = 20,
    HTTP_CURLOPT_HTTPHEADER = 10023,
    HTTP_CURLOPT_HTTPPOST = 10024,
    HTTP_CURLOPT_HEADERDATA = 10029,
    HTTP_CURLOPT_CUSTOMREQUEST = 10036,
    HTTP_CURLOPT_VERBOSE = 41,
    HTTP_CURLOPT_NOPROGRESS = 43,
    HTTP_CURLOPT_NOBODY = 44,
    HTTP_CURLOPT_UPLOAD = 46,
    HTTP_CURLOPT_FOLLOWLOCATION = 52,
    HTTP_CURLOPT_XFERINFODATA = 10057,
    HTTP_CURLOPT_SSL_VERIFYPEER = 64,
    HTTP_CURLOPT_MAXREDIRS = 68,
    HTTP_CURLOPT_CONNECTTIMEOUT = 78,
    HTTP_CURLOPT_HEADERFUNCTION = 20079,
    HTTP_CURLOPT_HTTPGET = 80,
    HTTP_CURLOPT_SSL_VERIFYHOST = 81,
    HTTP_CURLOPT_DEBUGFUNCTION = 20094,
    HTTP_CURLOPT_DEBUGDATA = 10095,
    HTTP_CURLOPT_NOSIGNAL = 99,
    HTTP_CURLOPT_SHARE = 10100,
    HTTP_CURLOPT_PRIVATE = 10103,
    HTTP_CURLOPT_INFILESIZE_LARGE = 30115,
    HTTP_CURLOPT_POSTFIELDSIZE_LARGE = 30120,
    HTTP_CURLOPT_PROTOCOLS = 181,
    HTTP_CURLOPT_REDIR_PROTOCOLS = 182,
    HTTP_CURLOPT_XFERINFOFUNCTION = 20219,
};

enum {
    HTTP_CURLINFO_RESPONSE_CODE = 0x200000 + 2,
    HTTP_CURLINFO_PRIVATE = 0x100000 + 21,
};

enum {
    HTTP_CURLSHOPT_SHARE = 1,
    HTTP_CURL_LOCK_DATA_COOKIE = 2,
    HTTP_CURL_LOCK_DATA_DNS = 3,
    HTTP_CURL_LOCK_DATA_SSL_SESSION = 4,
};

enum {
    HTTP_CURLFORM_COPYNAME = 1,
    HTTP_CURLFORM_COPYCONTENTS = 4,
    HTTP_CURLFORM_END = 17,
};

// Kinds of the debug callback's text.
enum {
    HTTP_CURLINFO_TEXT = 0,
    HTTP_CURLINFO_HEADER_IN = 1,
    HTTP_CURLINFO_HEADER_OUT = 2,
    HTTP_CURLINFO_DATA_IN = 3,
    HTTP_CURLINFO_DATA_OUT = 4,
    HTTP_CURLINFO_SSL_DATA_IN = 5,
    HTTP_CURLINFO_SSL_DATA_OUT = 6,
};
