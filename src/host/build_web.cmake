# Builds the page (npm run build in web/, into web/dist or the folder WEB_OUT) and embeds it. Run under a lock on
# web/, so that build folders sharing one source tree never read a half-written dist.
if(NOT EXISTS "${WEB_DIR}/node_modules")
  message(FATAL_ERROR "web/node_modules is missing: run scripts/install-deps")
endif()
if(NOT WEB_OUT)
  set(WEB_OUT "${WEB_DIR}/dist")
endif()
# PAGE_SETTINGS: the build settings the page compiles in (vite.config.ts reads them).
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PELORY_PAGE_SETTINGS=${PAGE_SETTINGS}"
                        "${NPM}" run build -- --outDir "${WEB_OUT}" --emptyOutDir
                WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed (${rc})")
endif()
if(NOT EXISTS "${WEB_OUT}/index.html")
  message(FATAL_ERROR "npm run build left no ${WEB_OUT}/index.html")
endif()
execute_process(COMMAND "${EMBED}" web "${WEB_OUT}" "${OUT_CPP}" "${OUT_BIN}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "embedding web/dist failed (${rc})")
endif()
file(TOUCH "${STAMP}")
