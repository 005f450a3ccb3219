// The static arm64 loader links GoogleTest, which can stream its results to
// a socket through glibc's resolver; and a static program's resolver needs,
// at run time, the shared libraries of the very glibc it was linked with,
// which ld says in a warning on every link.  The loader never streams its
// results (it is given no --gtest_stream_result_to): these stand in for the
// resolver, and fail, so that none of glibc's is linked.

#include <netdb.h>

extern "C" int
getaddrinfo(const char *, const char *, const struct addrinfo *, struct addrinfo **)
{
	return EAI_FAIL;
}

extern "C" void
freeaddrinfo(struct addrinfo *)
{
}
