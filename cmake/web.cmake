# The web application in web/: `npm ci` when the lock file changes, then the
# type check, `vite build` and the compressed copies when a source changes,
# into build/web-dist. The built files carry content hashes in their names,
# known only after the build: the stamp ZLM_WEB_STAMP stands for them, and
# zlm_embed lists the folder again whenever it changes.
set(ZLM_WEB_SRC ${CMAKE_SOURCE_DIR}/web)
set(ZLM_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
set(ZLM_WEB_STAMP ${CMAKE_BINARY_DIR}/web-dist.stamp)

find_program(ZLM_NPM npm REQUIRED)
find_program(ZLM_NODE node REQUIRED)

# node_modules is shared by every build folder of the checkout: a copy of the
# lock file it was installed from lets a second build folder (the Windows
# build) skip a reinstall of the same packages, and a lock on the folder keeps
# two builds running at once (CI's) from installing over each other.
set(web_npm_stamp ${CMAKE_BINARY_DIR}/web-npm-ci.stamp)
add_custom_command(
  OUTPUT ${web_npm_stamp}
  COMMAND flock ${ZLM_WEB_SRC}/.zlm-npm.lock sh -c "cmp -s package-lock.json node_modules/.zlm-installed-lock || { ${ZLM_NPM} ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.zlm-installed-lock; }"
  COMMAND ${CMAKE_COMMAND} -E touch ${web_npm_stamp}
  DEPENDS ${ZLM_WEB_SRC}/package.json ${ZLM_WEB_SRC}/package-lock.json
  WORKING_DIRECTORY ${ZLM_WEB_SRC}
  COMMENT "Installing the web application's packages (npm ci)"
  VERBATIM)

# The type check covers the tests too, so they count as sources.
# The build's own plugins (scripts/) shape the built page, so they count too.
file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${ZLM_WEB_SRC}/src/* ${ZLM_WEB_SRC}/public/* ${ZLM_WEB_SRC}/scripts/*)
add_custom_command(
  OUTPUT ${ZLM_WEB_STAMP}
  COMMAND ${ZLM_NODE} node_modules/typescript/bin/tsc --noEmit -p .
  COMMAND ${ZLM_NODE} node_modules/vite/bin/vite.js build --logLevel warn --outDir ${ZLM_WEB_DIST} --emptyOutDir
  COMMAND ${ZLM_NODE} scripts/precompress.mjs ${ZLM_WEB_DIST}
  COMMAND ${CMAKE_COMMAND} -E touch ${ZLM_WEB_STAMP}
  DEPENDS ${web_sources} ${web_npm_stamp} ${ZLM_WEB_SRC}/index.html ${ZLM_WEB_SRC}/vite.config.ts
          ${ZLM_WEB_SRC}/tsconfig.json
  WORKING_DIRECTORY ${ZLM_WEB_SRC}
  COMMENT "Building the web application (vite build)"
  VERBATIM)
add_custom_target(zlm_web DEPENDS ${ZLM_WEB_STAMP})

# Registers the web application's tests with ctest: the component and
# arithmetic tests (Vitest), and the end-to-end run against the real program
# in Debian's chromium (Playwright).
function(zlm_web_tests)
  # Puts the end-to-end run's 100,000 items straight into the stopped
  # program's company through the items domain (tests/tools/seed_items.cpp),
  # minutes quicker than making them one request at a time.
  add_executable(zlm_seed_items ${CMAKE_SOURCE_DIR}/tests/tools/seed_items.cpp)
  target_link_libraries(zlm_seed_items PRIVATE zlm_app zlm_items zlm_company zlm_companies zlm_store zlm_vault
                        zlm_embedded nlohmann_json::nlohmann_json)
  add_test(NAME web.unit
    COMMAND ${ZLM_NODE} node_modules/vitest/vitest.mjs run --reporter=dot
    WORKING_DIRECTORY ${ZLM_WEB_SRC})
  # The component tests run beside the other tests and grow with the screens.
  set_tests_properties(web.unit PROPERTIES TIMEOUT 600)
  add_test(NAME web.e2e
    COMMAND ${ZLM_NODE} e2e/run.mjs $<TARGET_FILE:zelmora> $<TARGET_FILE:zlm_seed_items>
    WORKING_DIRECTORY ${ZLM_WEB_SRC})
  # The longest test: it goes first and runs beside the others, instead of
  # alone after them (on two cores that was six minutes of its own). The
  # counter's times it prints are for reading; what it checks waits for the
  # page, so a busy machine makes it slower, not wrong.
  set_tests_properties(web.e2e PROPERTIES TIMEOUT 900 COST 10000 ENVIRONMENT "${ZLM_SANITIZER_ENV}")

  # The web application's types of the records the program answers
  # (web/src/generated/records.ts) come from the records' field tables: every
  # build with tests writes them into the build folder, the test records.ts
  # fails while the committed copy differs, and the target web_records
  # copies them over it. The web build reads the committed copy, so it
  # needs no C++ build first.
  add_executable(zlm_ts_records ${CMAKE_SOURCE_DIR}/tests/tools/ts_records.cpp)
  target_link_libraries(zlm_ts_records PRIVATE zlm_sales zlm_items zlm_embedded)
  set(records ${CMAKE_BINARY_DIR}/generated/records.ts)
  add_custom_command(
    OUTPUT ${records}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND zlm_ts_records ${records}
    DEPENDS zlm_ts_records
    COMMENT "Writing the web application's record types"
    VERBATIM)
  add_custom_target(zlm_web_records ALL DEPENDS ${records})
  add_dependencies(unit_tests zlm_web_records)
  add_test(NAME records.ts COMMAND diff -u ${ZLM_WEB_SRC}/src/generated/records.ts ${records})
  add_custom_target(web_records
    COMMAND ${CMAKE_COMMAND} -E copy ${records} ${ZLM_WEB_SRC}/src/generated/records.ts
    DEPENDS ${records}
    COMMENT "Copying the record types into web/src/generated"
    VERBATIM)
endfunction()
