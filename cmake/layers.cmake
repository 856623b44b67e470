# The layers of src/ and what each may use. Dependencies point one way:
#   core <- (small units) <- db <- repo <- service <- handler <- app
# with http beside service and handler. A folder may include its own headers
# and those of the folders listed for it; `check_layers.cmake` enforces this
# on every build, and each folder is a static library linked only to these.
# A new folder is added here in the same commit that creates it.
set(FABLOR_LAYERS
  core
  config text model jwt password seo cron web update heartbeat storage captcha
  db
  repo
  service
  http
  install
  handler
  app)

set(FABLOR_DEPS_core "")
set(FABLOR_DEPS_config core)
set(FABLOR_DEPS_text core)
set(FABLOR_DEPS_model core)
set(FABLOR_DEPS_jwt core)
set(FABLOR_DEPS_password core)
set(FABLOR_DEPS_seo core)
set(FABLOR_DEPS_cron core)
set(FABLOR_DEPS_web core)
set(FABLOR_DEPS_update core)
set(FABLOR_DEPS_heartbeat core update)
set(FABLOR_DEPS_storage core)
set(FABLOR_DEPS_captcha core)
set(FABLOR_DEPS_db core model password text)
set(FABLOR_DEPS_repo core db model text)
set(FABLOR_DEPS_service core db model repo text jwt password storage captcha)
set(FABLOR_DEPS_http core jwt web)
set(FABLOR_DEPS_install core db http)
set(FABLOR_DEPS_handler core http model repo seo service storage text update)
set(FABLOR_DEPS_app core config cron db handler http install jwt model repo service storage text password seo web
    update heartbeat captcha)
