# Included after a consumer's project() (CMAKE_PROJECT_INCLUDE): its CMake
# then searches packages as on a distribution without multiarch, where no
# lib/<multiarch> folder exists.
set(CMAKE_LIBRARY_ARCHITECTURE "")
message(STATUS "CMAKE_LIBRARY_ARCHITECTURE is empty: no lib/<multiarch> folder is searched")
