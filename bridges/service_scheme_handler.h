#pragma once
// service: URLs, answered with the core's JSON reply.
#include <QIODevice>
#include <QWebEngineUrlSchemeHandler>
#include <memory>

#include "bridges/trusted_origins.h"

// One request's reply: the text the core allocated, handed out in pieces of
// whatever size the engine asks for, and freed with the handler.
class ServiceSchemeHandler : public QIODevice {
public:
    ServiceSchemeHandler(char* text, QObject* parent);
    ~ServiceSchemeHandler() override;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return length_ - offset_ + QIODevice::bytesAvailable(); }
    qint64 size() const override { return length_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    char* text_;
    qint64 length_;
    qint64 offset_ = 0;
};

// Answers only frames of a trusted origin.
class ServiceSchemeHandlerFactory : public QWebEngineUrlSchemeHandler {
public:
    ServiceSchemeHandlerFactory(std::shared_ptr<const TrustedOrigins> trust, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), trust_(std::move(trust)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    std::shared_ptr<const TrustedOrigins> trust_;
};
