# The UTF-8 level: five printable ASCII bytes, then U+1F47E in UTF-8.  Each
# byte is widened as signed char and compared with a non-negative int, so
# no byte meets the last four constants; after nine equal positions check
# would return 1.
zorbel_declare_level(zorbel_level_utf8
	VALUE "z0rb3👾"
	REACHABLE 5
	WIDENS signed
	ACCEPTS 1
	PATCH constants_sign_extended comparing_with_sign_extended 5 8
	PATCH reads_zero_extended zero_extending 5 8)
