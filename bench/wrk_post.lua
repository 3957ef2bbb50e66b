-- wrk script: POSTs one fixed JSON body (from the WRK_BODY environment variable) on every request.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = os.getenv("WRK_BODY") or "{}"
