# Level 4: five printable ASCII bytes, each compared as plain char; every
# path out of check returns 0, even after all five match.
zorbel_declare_level(zorbel_level_4
	VALUE "n0p3!"
	REACHABLE 5
	WIDENS plain
	ACCEPTS 0
	PATCH final_return_made_nonzero returning 1)
