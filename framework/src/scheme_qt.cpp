// The application's origin: requests to its custom scheme are served from the asset table.
#include <QBuffer>
#include <QWebEngineUrlRequestJob>

#include <cstdio>

#include "app_qt.h"
#include "convert_qt.h"
#include "framework/asset_server.h"

namespace framework::qt {

// The handler belongs to the profile and holds the app weakly, so it neither keeps the app alive
// nor relies on it: requests that arrive after the app is gone are aborted. The owner must not be
// null here, as its config names the scheme.
void install_scheme_handler(QWebEngineProfile* profile, const std::shared_ptr<AppImpl>& owner) {
  std::weak_ptr<AppImpl> weak = owner;
  auto* handler = new SchemeHandler(
      [weak](QWebEngineUrlRequestJob* job) {
        auto app = weak.lock();
        if (!app) {
          job->fail(QWebEngineUrlRequestJob::RequestAborted);
          return;
        }
        const auto& c = app->context().config;
        if (job->requestUrl().host() != q(c.origin_host)) {
          job->fail(QWebEngineUrlRequestJob::UrlNotFound);
          return;
        }
        // The path keeps its percent escapes: "/a%20b" is passed on as written.
        auto served = serve(app->context().assets, s(job->requestUrl().path(QUrl::FullyEncoded)), c.security.csp);
        if (!served) {
          std::fprintf(stderr, "framework: %s\n", served.error().c_str());
          job->fail(QWebEngineUrlRequestJob::RequestFailed);
          return;
        }
        // The reply is read after this function returns, so the buffer is a child of the job and
        // lives as long as it does. The QByteArray copies the body, which is local.
        auto* buffer = new QBuffer(job);
        buffer->setData(QByteArray(served->body.data(), static_cast<qsizetype>(served->body.size())));
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArray::fromStdString(served->mime_type), buffer);
      },
      profile);
  profile->installUrlSchemeHandler(QByteArray::fromStdString(owner->context().config.origin_scheme), handler);
}

}  // namespace framework::qt
