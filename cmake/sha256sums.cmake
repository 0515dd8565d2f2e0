# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS), before it copies them from
# its own folder into the package folder: writes SHA256SUMS there, one "<hash>  <name>" line
# each, as sha256sum --check reads it.
set(sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SHA256 ${package} hash)
  get_filename_component(name ${package} NAME)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
if(sums)
  file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${sums}")
endif()
