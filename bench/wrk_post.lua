-- wrk script: POSTs one fixed JSON body (from WRK_BODY) on every request. With
-- WRK_LIMIT_PER_THREAD set, each wrk thread stops after that many answers, so that a run can
-- send an exact number of requests.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = os.getenv("WRK_BODY") or "{}"

local limit = tonumber(os.getenv("WRK_LIMIT_PER_THREAD") or "")
if limit then
  local count = 0
  function response(status, headers, body)
    count = count + 1
    if count >= limit then
      wrk.thread:stop()
    end
  end
end
