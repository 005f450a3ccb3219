# A macOS program runs here slice by slice: its main through a Mach-O
# runner, and its check through a loader that loads it as the runner does;
# each built for the slice's processor: this machine's own for x86-64, and
# static for arm64 Linux, run under qemu-user.  The build machine is taken
# to be x86-64 Linux.
set(ZORBEL_MACOS_SLICES ${CMAKE_OSX_ARCHITECTURES})
find_program(ZORBEL_QEMU qemu-aarch64)
find_program(ZORBEL_AARCH64_CXX aarch64-linux-gnu-g++)
set(missing)
zorbel_missing(missing "${ZORBEL_QEMU}" "qemu-aarch64 (Debian: qemu-user)")
zorbel_missing(missing "${ZORBEL_AARCH64_CXX}"
	"aarch64-linux-gnu-g++ (Debian: g++-aarch64-linux-gnu)")
zorbel_missing(missing ${ZORBEL_GTEST_SOURCE}/CMakeLists.txt
	"GoogleTest's source in ${ZORBEL_GTEST_SOURCE} (Debian: googletest)")
if(missing)
	list(JOIN missing ", " missing)
	message(FATAL_ERROR "The arm64 slices are tested in a program built "
		"for arm64 Linux and run under qemu-user, which needs what is "
		"missing here: ${missing}; or configure with -DBUILD_TESTING=OFF")
endif()
set(loader_x86_64_args)
set(loader_arm64_args
	-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake
	-DZORBEL_GTEST_SOURCE=${ZORBEL_GTEST_SOURCE})
set(ZORBEL_LOADER_LAUNCHER_arm64 ${ZORBEL_QEMU})
foreach(arch IN LISTS ZORBEL_MACOS_SLICES)
	set(dir ${CMAKE_CURRENT_BINARY_DIR}/loader-${arch})
	ExternalProject_Add(zorbel_loader_${arch}
		SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/loader
		BINARY_DIR ${dir}
		CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
			-DZORBEL_DECLARATIONS_DIR=${ZORBEL_DECLARATIONS_DIR}
			-DZORBEL_SANITIZE=${ZORBEL_SANITIZE}
			${loader_${arch}_args}
		INSTALL_COMMAND ""
		BUILD_ALWAYS ON)
	set(ZORBEL_LOADER_${arch} ${ZORBEL_LOADER_LAUNCHER_${arch}}
		${dir}/zorbel_loader)
	set(ZORBEL_RUNNER_${arch} ${ZORBEL_LOADER_LAUNCHER_${arch}}
		${dir}/zorbel_macho_runner)
endforeach()

# The runner's and the loader's own errors, on fixtures made from a level;
# the runner's rebases,
# which a program whose verdict is read through pointers needs, slid or
# not; and the driver, run by it.
function(zorbel_platform_tests)
	zorbel_program(zorbel_rebase_stub programs/rebase_check.cpp)
	foreach(arch IN LISTS ZORBEL_MACOS_SLICES)
		zorbel_add_test(macho_runner_rebase.${arch} zorbel_rebase_stub rebase
			ARGS --arch=${arch} LAUNCHER ${ZORBEL_RUNNER_${arch}})
		zorbel_add_test(driver.${arch} zorbel_stub driver RUNS
			ARGS --arch=${arch} LAUNCHER ${ZORBEL_RUNNER_${arch}})
		list(TRANSFORM ZORBEL_LOADER_${arch} PREPEND --loader= OUTPUT_VARIABLE loader)
		zorbel_add_test(macho_runner.${arch} ${any_level} runner
			ARGS --arch=${arch} ${loader} LAUNCHER ${ZORBEL_RUNNER_${arch}})
	endforeach()
endfunction()

# zorbel_level_tests(<level>): a universal macOS level, slice by slice:
# read as players read it, run by the Mach-O runner of the slice's
# processor, its check run from the file by the loader on candidates before
# an unreadable page, and solved by patching a copy and running the
# patched check.
function(zorbel_level_tests level)
	foreach(arch IN LISTS ZORBEL_MACOS_SLICES)
		set(slice --arch=${arch} --level=${level})
		zorbel_add_test(${level}.${arch}.binary ${level} binary ARGS ${slice})
		zorbel_add_test(${level}.${arch}.runs ${level} runs RUNS
			ARGS ${slice} LAUNCHER ${ZORBEL_RUNNER_${arch}})
		list(TRANSFORM ZORBEL_LOADER_${arch} PREPEND --loader= OUTPUT_VARIABLE loader)
		zorbel_add_test(${level}.${arch}.solve ${level} solve
			ARGS ${slice} ${loader})
		add_test(NAME ${level}.${arch}.overread COMMAND ${ZORBEL_LOADER_${arch}}
			--file=$<TARGET_FILE:${level}> --level=${level})
	endforeach()
endfunction()
