# Installs koffi at one pinned version from the npm registry into a folder of
# the build tree, once: later runs find it there and do nothing. Fails, saying
# why, when npm is missing, the registry cannot be reached, or the installed
# koffi does not load in this Node.
#
# cmake -DNODE=... -DNPM=... -DPREFIX=<folder> -DVERSION=x.y.z -P install_koffi.cmake

# Written only once koffi has loaded, so an interrupted install is redone.
set(stamp ${PREFIX}/koffi-${VERSION}.loaded)
if(EXISTS ${stamp})
  message(STATUS "koffi ${VERSION} is already in ${PREFIX}")
  return()
endif()
if(NOT NODE OR NOT NPM)
  message(FATAL_ERROR "the Node host needs node and npm (NODE=${NODE}, NPM=${NPM}); "
    "scripts/deps.sh test installs them (then configure again)")
endif()

file(MAKE_DIRECTORY ${PREFIX})
# No package.json or lock file is written, and no install script runs: the
# platform's prebuilt koffi comes as an optional dependency.
execute_process(
  COMMAND ${NPM} install --prefix ${PREFIX} --no-save --no-package-lock --ignore-scripts
    --no-audit --no-fund koffi@${VERSION}
  RESULT_VARIABLE npm_result OUTPUT_VARIABLE npm_output ERROR_VARIABLE npm_output
  TIMEOUT 300)
if(NOT npm_result EQUAL 0)
  message(FATAL_ERROR "npm could not install koffi@${VERSION} from the npm registry "
    "(${npm_result}):\n${npm_output}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=${PREFIX}/node_modules
    ${NODE} -e "process.stdout.write(require('koffi').version)"
  RESULT_VARIABLE node_result OUTPUT_VARIABLE loaded ERROR_VARIABLE node_error)
if(NOT node_result EQUAL 0)
  file(REMOVE_RECURSE ${PREFIX}/node_modules)
  message(FATAL_ERROR "koffi@${VERSION} was installed but does not load in ${NODE}:\n${node_error}")
endif()
file(TOUCH ${stamp})
message(STATUS "installed koffi ${loaded} into ${PREFIX}")
