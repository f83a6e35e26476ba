# A program that loads the scanning engine exports the engine platform shim:
# the engine binds to its functions by name, so the shim is linked whole and
# the program's symbols are exported.
function(quarix_export_engine_shim target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,quarix_engineshim>")
endfunction()
