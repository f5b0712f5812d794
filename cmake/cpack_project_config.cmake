# Read by cpack before it writes the packages. CPack would start every
# package's description with the project's one-line summary; each package
# starts with its own instead (its component's description).
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
