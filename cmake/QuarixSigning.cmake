# Signing of our own executables with a development chain.
#
# The build creates one development signing chain in its tree, once (root,
# an intermediate carrying the developer-certification extension, a leaf whose
# subject names the maker and its team), and signs each executable given to
# quarix_sign_executable() after every link with a detached signature
# ("<executable>.qsig"). The build lays the development root down where a
# system root holds the maker's root certificate (quarix_lay_down_maker_root),
# in the tests' root and the run sandbox; a real installation holds the real
# root there.

set(QUARIX_SIGNING_ORGANIZATION "Quarix Software Ltd." CACHE STRING
    "Organisation in the subject of the maker's code-signing certificate")
set(QUARIX_SIGNING_TEAM "QX7K2M9P4T" CACHE STRING
    "Organisational unit (team identifier) of the maker's code-signing certificate")
set(QUARIX_DEV_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing/dev-chain)
set(QUARIX_DEV_ROOT_CERTIFICATE ${QUARIX_DEV_SIGNING_DIR}/root.pem)
# For tests and benchmarks: a chain with the same subjects under a root that is not the maker's.
set(QUARIX_FOREIGN_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing/foreign-chain)

# Defines the target that creates the chain; called once, beside the tool.
function(quarix_signing_chain_target)
  # The tool is named as COMMAND, so it is built first, but a rebuilt tool does
  # not make a new chain (that would invalidate every signature made before).
  add_custom_command(
    OUTPUT ${QUARIX_DEV_SIGNING_DIR}/chain.pem
    COMMAND quarix-codesign create-chain --dir ${QUARIX_DEV_SIGNING_DIR}
            --organization ${QUARIX_SIGNING_ORGANIZATION} --unit ${QUARIX_SIGNING_TEAM}
    COMMENT "Creating the development signing chain"
    VERBATIM)
  add_custom_target(quarix_dev_signing_chain ALL DEPENDS ${QUARIX_DEV_SIGNING_DIR}/chain.pem)
  if(QUARIX_BUILD_TESTS OR QUARIX_BUILD_BENCH)
    add_custom_command(
      OUTPUT ${QUARIX_FOREIGN_SIGNING_DIR}/chain.pem
      COMMAND quarix-codesign create-chain --dir ${QUARIX_FOREIGN_SIGNING_DIR}
              --organization ${QUARIX_SIGNING_ORGANIZATION} --unit ${QUARIX_SIGNING_TEAM}
      COMMENT "Creating a foreign signing chain for the tests"
      VERBATIM)
    add_custom_target(quarix_foreign_signing_chain ALL DEPENDS ${QUARIX_FOREIGN_SIGNING_DIR}/chain.pem)
  endif()
endfunction()

# quarix_lay_down_maker_root(<system root>)
# Copies the development root to the maker's root certificate's place below
# the given system root on every build (a removed root gets it again).
function(quarix_lay_down_maker_root root)
  string(MD5 key "${root}")
  add_custom_target(quarix_maker_root_${key} ALL
    COMMAND ${CMAKE_COMMAND} -E env QUARIX_ROOT=${root}
            $<TARGET_FILE:quarix-codesign> lay-down-root --chain-dir ${QUARIX_DEV_SIGNING_DIR}
    VERBATIM)
  add_dependencies(quarix_maker_root_${key} quarix_dev_signing_chain)
endfunction()

# quarix_sign_executable(<target> [IDENTIFIER <id>])
# Signs the target's file after every link (identifier default: com.quarix.<target>).
function(quarix_sign_executable target)
  cmake_parse_arguments(S "" "IDENTIFIER" "" ${ARGN})
  if(NOT S_IDENTIFIER)
    set(S_IDENTIFIER com.quarix.${target})
  endif()
  add_dependencies(${target} quarix_dev_signing_chain)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND quarix-codesign sign --chain-dir ${QUARIX_DEV_SIGNING_DIR}
            --identifier ${S_IDENTIFIER} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# quarix_sign_path(<target> PATH <file or bundle folder> IDENTIFIER <id>)
# Signs an item the target's build puts together (a bundle folder is sealed
# whole) after every build of the target; add it after the commands that
# assemble the item.
function(quarix_sign_path target)
  cmake_parse_arguments(S "" "PATH;IDENTIFIER" "" ${ARGN})
  if(NOT S_PATH OR NOT S_IDENTIFIER)
    message(FATAL_ERROR "quarix_sign_path(${target}): PATH and IDENTIFIER are required")
  endif()
  add_dependencies(${target} quarix_dev_signing_chain)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND quarix-codesign sign --chain-dir ${QUARIX_DEV_SIGNING_DIR}
            --identifier ${S_IDENTIFIER} ${S_PATH}
    VERBATIM)
endfunction()
