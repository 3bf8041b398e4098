# Run by the plugin's install: the description names the README by the URI of its path under
# the configured prefix; an install under another prefix (the Debian package's /usr,
# cmake --install --prefix) names its own README instead. A homepage set to another address is
# left as it is. Set before it is included:
#   LIVEFX_BUNDLE_DESTINATION  the bundle's install destination (under the prefix, or absolute)
#   LIVEFX_DOC_DESTINATION     the README's install destination (the same)
#   LIVEFX_CONFIGURED_DOC_URI  the URI of the README's folder under the configured prefix
include("${CMAKE_CURRENT_LIST_DIR}/file_uri.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/install_paths.cmake")

livefx_installed_path(bundle "${LIVEFX_BUNDLE_DESTINATION}")
livefx_installed_path(docdir "${LIVEFX_DOC_DESTINATION}")
livefx_file_uri(doc_uri "${docdir}")
set(ttl "$ENV{DESTDIR}${bundle}/livefx.ttl")
file(READ "${ttl}" text)
string(REPLACE "<${LIVEFX_CONFIGURED_DOC_URI}/" "<${doc_uri}/" text "${text}")
file(WRITE "${ttl}" "${text}")
