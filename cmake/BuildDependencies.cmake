# The libraries the module and the command line build against, checked all at once before anything
# else, so that a missing one stops the configure with one message that names every missing library
# and the Debian package that brings it, rather than the first failing find in some subfolder.
# Each entry: pkg-config name, then the Debian package.
set(GENERATOR_BUILD_DEPENDENCIES
  "luajit libluajit-5.1-dev"
  "cairo libcairo2-dev"
  "pangocairo libpango1.0-dev"
  "pangoft2 libpango1.0-dev"
  "fontconfig libfontconfig-dev"
  "libpng libpng-dev"
  "zlib zlib1g-dev"
  "libdeflate libdeflate-dev"
  "libisal libisal-dev"
  "pugixml libpugixml-dev"
  "simdjson libsimdjson-dev"
  "xcb libxcb1-dev"
  "wayland-client libwayland-dev")

# The message also goes to this file, which scripts/build.sh prints in place of CMake's log.
set(GENERATOR_MISSING_DEPENDENCIES_FILE ${PROJECT_BINARY_DIR}/missing-dependencies.txt)

function(generator_check_build_dependencies)
  file(REMOVE ${GENERATOR_MISSING_DEPENDENCIES_FILE})
  set(missing_modules "")
  set(missing_packages "")
  foreach(entry IN LISTS GENERATOR_BUILD_DEPENDENCIES)
    string(REPLACE " " ";" entry "${entry}")
    list(GET entry 0 module)
    list(GET entry 1 package)
    # A variable prefix of its own per module: pkg_check_modules caches what it found.
    string(MAKE_C_IDENTIFIER "GENERATOR_DEP_${module}" prefix)
    pkg_check_modules(${prefix} QUIET ${module})
    if(NOT ${prefix}_FOUND)
      list(APPEND missing_modules ${module})
      list(APPEND missing_packages ${package})
    endif()
  endforeach()
  find_program(GENERATOR_PATCH patch)
  if(NOT GENERATOR_PATCH)
    list(APPEND missing_modules "patch (the program)")
    list(APPEND missing_packages patch)
  endif()
  if(NOT missing_modules)
    return()
  endif()
  list(REMOVE_DUPLICATES missing_packages)
  list(JOIN missing_modules ", " modules_text)
  list(JOIN missing_packages " " packages_text)
  string(CONCAT text "Missing build dependencies: ${modules_text} (pkg-config names).\n"
    "On Debian or Ubuntu install them with: sudo apt-get install ${packages_text}\n"
    "Elsewhere, install the development packages that provide these pkg-config names. A library "
    "installed outside the usual places is found through PKG_CONFIG_PATH.\n")
  file(WRITE ${GENERATOR_MISSING_DEPENDENCIES_FILE} "${text}")
  message(FATAL_ERROR "${text}")
endfunction()
