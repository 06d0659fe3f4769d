# The Linux program: the Debian packages of the shared libraries it links
# (readelf's NEEDED entries; sbom_test checks the list against the program),
# the JSON library compiled in from its headers, and the lock file's archives
# for Linux when the program links the libdatachannel backend.
if(TARGET tovc_dep_datachannel)
  set(notices_lock ON)
  list(APPEND notices_args --build-only mbedtls-framework=mbedtls --compiled-in plog)
endif()
set(shared_packages
  libc6 libgcc-s1 libgdk-pixbuf-2.0-0 libglib2.0-0 libgstreamer-plugins-bad1.0-0 libgstreamer-plugins-base1.0-0
  libgstreamer1.0-0 libgtk-3-0 libjavascriptcoregtk-4.1-0 libnice10 libopenh264-7 libssl3 libstdc++6
  libturbojpeg0 libwebkit2gtk-4.1-0 libx11-6 libxdamage1 libxext6 libxfixes3 libxi6 libxrandr2 libxtst6)
# The C library's and GCC's start-up objects and static helpers.
set(static_packages libc6-dev libgcc-12-dev)
set(runtime_exception "GPL-3.0-or-later WITH GCC-exception-3.1")
foreach(pkg ${shared_packages})
  list(APPEND notices_args --shared-deb ${pkg})
endforeach()
foreach(pkg ${static_packages})
  list(APPEND notices_args --static-deb ${pkg})
endforeach()
foreach(pkg libgcc-s1 libstdc++6 libgcc-12-dev)
  list(APPEND notices_args "--conclude=${pkg}=${runtime_exception}")
endforeach()
list(APPEND notices_args --header-deb nlohmann-json3-dev --conclude=nlohmann-json3-dev=MIT)
foreach(pkg ${shared_packages} ${static_packages} nlohmann-json3-dev)
  list(APPEND notices_inputs /usr/share/doc/${pkg}/copyright)
endforeach()

# Carried as a byte array, as the page is.
set(notices_cpp ${CMAKE_CURRENT_BINARY_DIR}/notices_text.cpp)
list(APPEND notices_args --cpp ${notices_cpp})
list(APPEND notices_outputs ${notices_cpp})
list(APPEND notices_sources ${notices_cpp})

# The library carries the notices into every program that links it.
function(tovc_with_notices target)
endfunction()
