// A library named libssl.so.3 that holds none of OpenSSL's functions: a test puts it first on the library path
// of a child, so that the version check finds no TLS library it can use.
extern "C" int vantrel_tls_library_stand_in() {
    return 0;
}
